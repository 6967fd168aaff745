/* Stand-in zlib1.dll for the start-up tests: built twice, once without
   "compress" and once without "uncompress", so the program's look-up of
   each can be seen to fail. The functions only report an error. */
#define EXPORT __declspec(dllexport)

#ifndef STANDIN_WITHOUT_COMPRESS
EXPORT int compress(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                    unsigned long sourceLen) {
    (void)dest; (void)destLen; (void)source; (void)sourceLen;
    return -2;
}
#endif

#ifndef STANDIN_WITHOUT_UNCOMPRESS
EXPORT int uncompress(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                      unsigned long sourceLen) {
    (void)dest; (void)destLen; (void)source; (void)sourceLen;
    return -2;
}
#endif

EXPORT int zlibVersionStandIn(void) { return 0; }
