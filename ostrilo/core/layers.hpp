// The folders of the engine as bits of OSTRILO_VISIBLE_FOLDERS, the set of
// folders whose headers the code being compiled may include.  Each folder
// library is compiled with its own set (ostrilo/CMakeLists.txt: its folder
// and the folders below it); everything else (the tests, callers) sees all
// of them.  The headers of a folder include its layer.hpp, which stops the
// compilation when the folder is not visible.
#pragma once

#define OSTRILO_FOLDER_CORE 0x01
#define OSTRILO_FOLDER_SMOOTHING 0x02
#define OSTRILO_FOLDER_PEAKS 0x04
#define OSTRILO_FOLDER_BASELINE 0x08
#define OSTRILO_FOLDER_METHODS 0x10
#define OSTRILO_FOLDER_ENTRY 0x20
#define OSTRILO_FOLDER_INTERFACE 0x40

#ifndef OSTRILO_VISIBLE_FOLDERS
#define OSTRILO_VISIBLE_FOLDERS 0x7f
#endif

// Stops the compilation unless `folder` (CORE, SMOOTHING, ...) is visible.
#define OSTRILO_HEADER_OF(folder)                                         \
  static_assert((OSTRILO_VISIBLE_FOLDERS & OSTRILO_FOLDER_##folder) != 0, \
                "a folder below " #folder " includes one of its headers")
