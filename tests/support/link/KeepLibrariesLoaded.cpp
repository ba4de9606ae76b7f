// Linked into every test program: shared libraries are never unloaded.
//
// Mesa's software driver keeps a few small allocations for the life of the
// process. When SDL tears its video subsystem down, the driver is unloaded
// and LeakSanitizer then reports those blocks from an "<unknown module>",
// failing every test that opened a window. Keeping libraries mapped lets the
// leak checker see the driver's own references and says nothing about our
// code, whose allocations it still checks in full.
extern "C" int dlclose(void *)
{
    return 0;
}
