#pragma once
// The WebView2 SDK's header, as the Windows shell includes it. The include folder of mingw/ supplies the
// one header name that differs in case on a case-sensitive build machine.

#include <windows.h>

#include <objbase.h>

#include "WebView2.h"
