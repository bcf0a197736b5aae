// POSIX backend: being written.
