/*
 * Helpers that script the backup page's dialogs and check what a run leaves behind. Expectations
 * for dialogs are built here, and Select shows the order they need: the answer is registered
 * before the click that opens the dialog. Work meant for the middle of a run waits in a shared
 * queue, and a hidden window runs it when the running code pumps messages.
 */
#include "backup_support.h"

#include <windows.h>

#include <algorithm>
#include <deque>

#include "engine/Engine.h"
#include "framework/Time.h"

namespace backup {
namespace {
uidriver::Expect Typing(const std::string& caption, const std::string& typed)
{
    uidriver::Expect e(caption, "", IDOK);
    e.type = typed;
    return e;
}

// Holds one action per WM_APP message posted by DuringNextDrain; both are served first in, first
// out.
std::deque<std::function<void()>> g_actions;

LRESULT CALLBACK ProbeProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m != WM_APP) return ::DefWindowProcA(h, m, w, l);
    if (!g_actions.empty()) {
        // Taken off the queue before it runs, so an action that pumps messages itself cannot run a
        // second time.
        std::function<void()> action = std::move(g_actions.front());
        g_actions.pop_front();
        action();
    }
    return 0;
}

HWND Probe()
{
    // Created on the first call and then reused. A window's messages go to the thread that created
    // it, so that first call decides which thread runs the actions.
    static HWND probe = [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ProbeProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "CobaltkeepBackupTestProbe";
        ::RegisterClassA(&wc);
        return ::CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }();
    return probe;
}
}

uidriver::Expect PickFiles(const std::string& typed) { return Typing("Backup Files", typed); }
uidriver::Expect SaveAs(const std::string& typed) { return Typing("Save As", typed); }

uidriver::Expect Box(const std::string& caption, const std::string& text, int press)
{
    uidriver::Expect e(caption, text, press);
    // Captured by value because the check runs when the box appears, after Box has returned.
    e.inspect = [caption, text](HWND h) {
        char buffer[256];
        ::GetWindowTextA(h, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), caption);
        char body[4096] = "";
        ::GetDlgItemTextA(h, 0xFFFF, body, sizeof body);   // the message box's text control
        EXPECT_EQ(std::string(body), text);
    };
    return e;
}

uidriver::Expect OverwriteQuestion(const std::string& path, int press)
{
    return Box("Backup", path + " already exists.\nWould you like to overwrite it?", press);
}

void Select(HWND dlg, const std::string& path)
{
    uidriver::expect(PickFiles(path));
    uidriver::click(dlg, IDC_BACKUP_SELECT);
}

std::vector<std::string> Items(const CListBox& list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list.GetCount(); ++i) {
        CString text;
        list.GetText(i, text);
        items.push_back((const char*)text);
    }
    return items;
}

std::string ReadLog(const std::string& path) { return program::ReadFile(path); }

std::vector<std::string> CrLfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // For "a\r\nb\r\n" the start moves 0, 3, 6 and ends at the text's size. Empty text gives no
    // lines and passes.
    for (size_t crlf; (crlf = text.find("\r\n", at)) != std::string::npos; at = crlf + 2) {
        std::string line = text.substr(at, crlf - at);
        EXPECT_EQ(line.find('\n'), std::string::npos) << "a bare LF in '" << line << "'";
        lines.push_back(line);
    }
    EXPECT_EQ(at, text.size()) << "text after the last CR LF: '" << text.substr(at) << "'";
    return lines;
}

std::vector<std::string> DateLinesBetween(std::time_t from, std::time_t to)
{
    std::vector<std::string> lines;
    // One line for each second, both ends included: 100 to 102 gives three.
    for (std::time_t t = from; t <= to; ++t) lines.push_back((const char*)CTime(t).Format("%B %d, %Y   %X"));
    return lines;
}

void DuringNextDrain(std::function<void()> action)
{
    g_actions.push_back(std::move(action));
    ::PostMessageA(Probe(), WM_APP, 0, 0);
}

std::vector<Entry> ListArchive(const std::string& path)
{
    std::vector<Entry> entries;
    EngineBegin();
    int32_t handle = EngineOpenCatalog(path.c_str(), CRUSH_MODE_STANDARD);
    if (handle >= 0) {
        EngineFileRecord record = {};
        record.handle = handle;
        // The handle must be in the record before the first find; a nonzero result ends the
        // listing.
        for (uint16_t r = EngineFindFirst(&record); r == 0; r = EngineFindNext(&record))
            entries.push_back({record.name, record.size64});
        EngineCloseCatalog(handle);
    } else {
        ADD_FAILURE() << "the library cannot open " << path << ": " << handle;
    }
    EngineEnd();
    return entries;
}

std::string UnixPath(const std::string& path)
{
    typedef char*(CDECL * ToUnix)(LPCWSTR);
    auto toUnix = (ToUnix)::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    // Wine's kernel32 exports this function and Windows' own does not, so there the result is
    // empty.
    if (!toUnix) return "";
    wchar_t wide[MAX_PATH];
    ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    char* unix = toUnix(wide);
    std::string result = unix ? unix : "";
    // Wine allocates the name on the process heap and leaves freeing it to the caller, hence the
    // copy first.
    if (unix) ::HeapFree(::GetProcessHeap(), 0, unix);
    return result;
}

}  // namespace backup
