/*
 * Turns the save dialog into a folder chooser: the constructor puts in the program's template,
 * OnInitDialog hides the file controls and plants a file name, and FolderOfPickedPath cuts that
 * name off the result.
 */
#include "SelectDirDlg.h"

#include "../ui/resource.h"

namespace {
const DWORD kFlags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_SHOWHELP | OFN_ENABLETEMPLATE;
const char kFilter[] = "(nofiles)|NOFILES.$$$||";
const int kFileNameLabel = 1090, kFileNameEdit = 1152, kFileList = 1120, kTypeLabel = 1089, kTypeCombo = 1136,
          kFolderList = 1121;
}

CSelectDirDlg::CSelectDirDlg(const char* title, CWnd* parent, const char* initialDir)
    : CFileDialog(FALSE, nullptr, nullptr, kFlags, kFilter, parent)
{
    m_ofn.lpstrTitle = title;
    m_ofn.lpstrInitialDir = initialDir;
    m_ofn.hInstance = AfxGetInstanceHandle();
    m_ofn.lpTemplateName = MAKEINTRESOURCEA(IDD_SELECT_DIR);
    // Without the Explorer style the system builds the whole old-style dialog from our template.
    m_ofn.Flags &= ~OFN_EXPLORER;
}

BOOL CSelectDirDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    for (int id : {kFileNameLabel, kFileNameEdit, kFileList, kTypeLabel, kTypeCombo}) GetDlgItem(id)->ShowWindow(SW_HIDE);
    GetDlgItem(kFileNameEdit)->SetWindowText("noclose");
    GetDlgItem(kFolderList)->SetFocus();
    // FALSE keeps the focus on the folder list; TRUE would let the system move it.
    return FALSE;
}

// Without a backslash ReverseFind gives -1, so Left(0) returns an empty string.
CString FolderOfPickedPath(const CString& pickedPath) { return pickedPath.Left(pickedPath.ReverseFind('\\') + 1); }

