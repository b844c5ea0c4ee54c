// The unit that builds the precompiled header of the test programs (TestPrecompiled.h, included by
// the build before this file's first line).
