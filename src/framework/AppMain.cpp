// The program's entry point: the class layer's start-up, then the application's InitInstance.
#include "App.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    CWinApp* app = AfxGetApp();
    if (!app || !AfxWinInit(instance)) return 1;
    int code = 0;
    if (app->InitInstance()) {
        MSG msg;
        while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        code = (int)msg.wParam;
    }
    int exitCode = app->ExitInstance();
    return code ? code : exitCode;
}
