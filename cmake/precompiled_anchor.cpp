// The one source of the library that owns the libraries' precompiled header;
// it holds no code of its own.
