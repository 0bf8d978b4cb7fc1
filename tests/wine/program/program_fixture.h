#pragma once
// What every test of the program's window shares: the class layer's start-up, the companion
// program's registry key, scratch folders on C: inside the test prefix, and a way to run the
// real main dialog under the dialog driver.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/BackupApp.h"
#include "harness/ui_driver.h"
#include "ui/BackupDlg.h"
#include "ui/resource.h"

namespace program {

// Sets (or, with nullptr, leaves out) the value "CurrentPath" of the companion key, creating
// the key; DeleteCompanionKey removes the key with its values.
void SetCompanionKey(const char* currentPath);
void DeleteCompanionKey();

// A fresh, empty folder C:\cktests\<name>\ (the trailing backslash included).
std::string ScratchDir(const std::string& name);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);       // "" when missing
bool FileExists(const std::string& path);
// The names of the files and folders in `dir` (which ends with a backslash), sorted.
std::vector<std::string> FilesIn(const std::string& dir);
// `size` bytes of a repeatable pattern made from `seed`, compressible like real records.
std::string SampleBytes(size_t size, unsigned seed);
// `size` bytes that do not compress, repeatable from `seed`.
std::string RandomBytes(size_t size, unsigned seed);

// The folder of the test executable, where the program's stand-ins for Notepad and the help
// viewer lie beside CRUSH32.dll, with its trailing backslash.
std::string BinDir();
// The caption of the class layer's own message boxes: the executable's name without extension.
std::string AppName();

// Runs the real main dialog modally with the driver: `prepare` (optional) runs on the dialog
// object before it opens, `script` inside its modal loop. The dialog is the application's main
// window while it runs. Returns what DoModal returned.
INT_PTR RunMainDialog(const std::string& logPath, const std::function<void(CBackupDlg&, HWND)>& script,
                      const std::function<void(CBackupDlg&)>& prepare = nullptr);

// The tab control's selection changed as a click on tab `index` changes it.
void ClickTab(HWND dlg, int index);

}  // namespace program
