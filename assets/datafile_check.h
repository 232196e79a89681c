/* Whether the datafile appended to a program is whole. Allegro's loader
   gives no datafile for most damage, but a block whose objects end early
   while its trailer still fits makes it read past the end and crash; the
   show can look first. Standard C files only. */
#ifndef SHOW_DATAFILE_CHECK_H
#define SHOW_DATAFILE_CHECK_H

/* 1 when `path` ends with "slh+" and a length that frames an uncompressed
   chunk ("ALL.", a count and exactly that many whole objects), else 0. */
int appended_datafile_whole(const char* path);

/* The length of that whole block in bytes, 0 where it is not whole. */
long appended_datafile_bytes(const char* path);

#endif
