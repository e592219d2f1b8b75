// orvo/export.h: what the shared library offers its clients.
//
// The library is compiled with every symbol hidden; ORVO_API marks the classes and functions of
// include/orvo/ that a client may call, and only those are exported. A class marked ORVO_API
// exports its members, its virtual table and its type information, so that a client may derive
// from it, catch it (orvo::Error) or cast to it (ObjectAs). Everything else of the library stays
// inside it.
#ifndef ORVO_EXPORT_H_
#define ORVO_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define ORVO_API __attribute__((visibility("default")))
#else
#define ORVO_API
#endif

#endif  // ORVO_EXPORT_H_
