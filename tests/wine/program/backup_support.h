#pragma once
// What the tests of the backup page share: answering its file dialogs, reading its lists,
// running host tools on the archives it writes, and acting from inside a run.
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "host_command.h"
#include "program_fixture.h"

namespace backup {

// The open dialog of Select Files, answered by typing `typed` (a full path, or quoted names
// in the folder the dialog opens in) and pressing Open.
uidriver::Expect PickFiles(const std::string& typed);
// The save dialog of ". . .", answered by typing `typed` and pressing Save.
uidriver::Expect SaveAs(const std::string& typed);
// A message box that must read exactly `text`, answered with `press`.
uidriver::Expect Box(const std::string& caption, const std::string& text, int press = IDOK);
// The question before a backup replaces the archive at `path`, answered with `press`.
uidriver::Expect OverwriteQuestion(const std::string& path, int press);

using program::AppName;

// Selects `path` through the real open dialog (typed as a full path).
void Select(HWND dlg, const std::string& path);

std::vector<std::string> Items(const CListBox& list);
std::string ReadLog(const std::string& path);   // "" when missing
// The lines of a text in CR LF form; a line without its CR LF fails the test.
std::vector<std::string> CrLfLines(const std::string& text);

// The date lines a record begun between `from` and `to` may carry ("March 05, 2001   9:05:07").
std::vector<std::string> DateLinesBetween(std::time_t from, std::time_t to);

// Runs `action` inside the next DrainMessageQueue of the thread, i.e. inside the running
// handler's first message pump: for a backup run, inside EngineRun's first status event.
void DuringNextDrain(std::function<void()> action);

// The entries of an archive as the library lists them (name and 64-bit size), in archive order.
struct Entry {
    std::string name;
    unsigned long long size;
};
std::vector<Entry> ListArchive(const std::string& path);

// The host's path of a file inside the prefix.
std::string UnixPath(const std::string& path);
using harness::RunHost;

}  // namespace backup
