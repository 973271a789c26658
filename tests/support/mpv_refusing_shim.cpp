// Preloaded into the player by tests: libmpv refuses to create an instance, as it does when it
// cannot start at all.
extern "C" void *mpv_create()
{
    return nullptr;
}
