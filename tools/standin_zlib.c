/* Stand-in zlib1.dll for the start-up tests: the real zlib, linked whole from
   the static library, with one of the two functions the program looks up
   ("compress" or "uncompress") left out of the exports, so the program's
   look-up of it fails. The export list is set by the build; the library
   stays complete otherwise, as other modules in the process may use it. */
int standinZlibMarker(void) { return 1; }
