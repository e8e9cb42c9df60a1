// The shared library's own translation unit; its content comes from the
// subsystems' static libraries, linked whole.
