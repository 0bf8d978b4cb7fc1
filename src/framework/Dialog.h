#pragma once
// Dialogs: modal (a loop of our own over a modeless dialog) and modeless, and the common file dialog.
#include <windows.h>
#include <commdlg.h>

#include <vector>

#include "Wnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog until EndDialog; returns its result, or -1 when the loop meets a quit
    // message or the dialog cannot be created.
    virtual INT_PTR DoModal();
    // Makes the dialog modeless, owned by `parent` or else by the main window; visible at once
    // when its template says so.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    UINT m_nIDHelp = 0;   // the template id; F1 help uses it as context

protected:
    // Keys the dialog handles before translation (F1); TRUE when the message was used up.
    virtual BOOL PreTranslateMessage(MSG* msg);
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    bool m_bModal = false;
    bool m_bEnded = false;
    INT_PTR m_nModalResult = -1;

    DECLARE_MESSAGE_MAP()
};

// The system's Open or Save dialog. Filters use "|" between fields. POSITION walks a multiple selection.
typedef void* POSITION;

class CFileDialog : public CDialog {
public:
    CFileDialog(BOOL openFileDialog, const char* defaultExt = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                CWnd* parent = nullptr);
    INT_PTR DoModal() override;
    CString GetPathName() const;
    POSITION GetStartPosition() const;
    CString GetNextPathName(POSITION& pos) const;

    OPENFILENAMEA m_ofn;

protected:
    static UINT_PTR CALLBACK HookProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL m_bOpenFileDialog;
    CString m_strDefExt;
    std::vector<char> m_filter;
    char m_fileName[MAX_PATH] = "";
    char m_fileTitle[MAX_PATH] = "";
};
