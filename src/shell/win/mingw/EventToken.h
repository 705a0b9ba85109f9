// WebView2.h includes "EventToken.h"; mingw-w64 ships the same header in lower case, which a
// case-sensitive build machine does not find by the other name. Only the Windows shell sees this folder.
#pragma once
#include <eventtoken.h>
