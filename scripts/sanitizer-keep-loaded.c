/* Preloaded by scripts/test-sanitizers.sh: libraries stay loaded until the process ends.
 * Qt's plugins, Mesa's drivers and libmpv's outputs unload modules whose globals still point at
 * what they allocated; once unloaded, LeakSanitizer no longer sees those pointers and reports the
 * memory as leaked from an unknown module, which no suppression can name. */
int dlclose(void *handle)
{
    (void)handle;
    return 0;
}
