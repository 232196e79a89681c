// The show's working folder for one run of the launcher: made fresh with
// mode 700 (mkdtemp), held by a descriptor, and removed with everything in
// it at the end, as long as the name still stands for the folder made.
#pragma once

#include <string>
#include <sys/types.h>

class private_folder {
public:
    // Tries each base folder in turn; empty path() when none would take it.
    explicit private_folder(const std::string* bases, int count);
    ~private_folder();
    private_folder(const private_folder&) = delete;
    private_folder& operator=(const private_folder&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // Why the last base refused it (errno), when path() is empty.
    int error() const { return error_; }

    // Everything in the folder removed, then the folder. False when the folder
    // was no longer there under its name (removed, or another in its place);
    // that one is then left alone.
    bool remove();

private:
    std::string path_;
    int parent_fd_ = -1;
    int fd_ = -1;
    std::string name_;
    int error_ = 0;
    bool removed_ = false;
};
