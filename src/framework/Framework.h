#pragma once
// The class layer the program is written on.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include "App.h"
#include "Dialog.h"
#include "File.h"
#include "String.h"
#include "Time.h"
#include "Wnd.h"
