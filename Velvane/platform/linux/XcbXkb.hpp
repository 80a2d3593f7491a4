#pragma once

// xcb/xkb.h names a member `explicit`, a C++ keyword: include it only through this header.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
