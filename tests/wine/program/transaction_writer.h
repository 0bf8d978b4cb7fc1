#pragma once
// A database program writing transactions to a data set from a second Windows process: it holds
// the .DAT and the .IDX open as the database does, and each transaction writes a record into the
// .DAT and its key into the .IDX, in place, both stamped with the transaction's number.
#include <windows.h>

#include <string>

namespace program {

// What transaction `number` (1 = first) writes into the two files' bytes: what the writer does to
// the files on disk, so that a test can tell the state after any number of transactions.
void ApplyTransaction(std::string& dat, std::string& idx, int number);
// The number of the last transaction that a file of the set holds (0: none).
int TransactionsIn(const std::string& bytes);

class TransactionWriter {
public:
    // Starts the other process (this test executable again) and waits until it holds both files.
    TransactionWriter(const std::string& dat, const std::string& idx, int transactions);
    // Lets it go and waits for it to end.
    ~TransactionWriter();
    TransactionWriter(const TransactionWriter&) = delete;
    TransactionWriter& operator=(const TransactionWriter&) = delete;

    bool holding() const { return m_holding; }
    // Lets it write its transactions, one after another; they run while the caller goes on.
    void go();
    // Waits until it has written them all and pauses.
    bool waitPaused();

private:
    HANDLE m_ready = nullptr, m_go = nullptr, m_paused = nullptr, m_release = nullptr;
    PROCESS_INFORMATION m_process = {};
    bool m_holding = false;
};

}  // namespace program
