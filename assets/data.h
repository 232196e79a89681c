/* Object numbers of the show datafile (show.dat), by name, in stored order. */
#ifndef SHOW_DATA_H
#define SHOW_DATA_H

#define BGR 0           /* BMP  */
#define CRED00 1        /* BMP  */
#define CRED01 2        /* BMP  */
#define CRED02 3        /* BMP  */
#define CRED03 4        /* BMP  */
#define CRED04 5        /* BMP  */
#define CRED05 6        /* BMP  */
#define CRED06 7        /* BMP  */
#define DEMOLOGO 8      /* BMP  */
#define HIPPI00 9       /* BMP  */
#define HIPPI000 10     /* BMP  */
#define HIPPI01 11      /* BMP  */
#define HIPPI02 12      /* BMP  */
#define HIPPI03 13      /* BMP  */
#define HIPPI04 14      /* BMP  */
#define HIPPI05 15      /* BMP  */
#define HIPPI06 16      /* BMP  */
#define HIPPI07 17      /* BMP  */
#define HIPPI08 18      /* BMP  */
#define KUVA9 19        /* BMP  */
#define KUVA9B 20       /* BMP  */
#define KUVA9C 21       /* BMP  */
#define LOGO01 22       /* BMP  */
#define LOPPUKUVA 23    /* BMP  */
#define PALCRED 24      /* PAL  */
#define PALDEMOL 25     /* PAL  */
#define PALHIPPI 26     /* PAL  */
#define PALHIPPI2 27    /* PAL  */
#define PALKUVA9 28     /* PAL  */
#define PALKUVA9B 29    /* PAL  */
#define PALKUVA9C 30    /* PAL  */
#define PALLOGO01 31    /* PAL  */
#define PALLOPPUKUVA 32 /* PAL  */
#define PALTALMOL 33    /* PAL  */
#define PALTERKKUJA 34  /* PAL  */
#define PALTXT01 35     /* PAL  */
#define TALMOLOGO 36    /* BMP  */
#define TERKKUJA00 37   /* BMP  */
#define TERKKUJA01 38   /* BMP  */
#define TERKKUJA02 39   /* BMP  */
#define TEXT01 40       /* BMP  */
#define TEXT02 41       /* BMP  */
#define TEXT03 42       /* BMP  */
#define TXT01 43        /* BMP  */
#define TXT02 44        /* BMP  */
#define TXT03 45        /* BMP  */
#define TXTTAUSTA 46    /* BMP  */
#define GrabberInfo 47  /* info */

#endif
