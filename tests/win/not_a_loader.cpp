// A DLL in the loader's place that is not the WebView2 loader (a damaged or foreign file): the program
// must say the loader is broken instead of calling into it.
extern "C" __declspec(dllexport) int dunekit_not_a_loader() {
    return 0;
}
