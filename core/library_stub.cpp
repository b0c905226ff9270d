// The shared library is the subsystems' archives linked whole; this unit only gives the
// target a source of its own.
