// Nothing of its own: the target only makes the precompiled headers the other targets reuse.
