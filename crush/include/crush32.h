/* crush32.h -- the C interface of CRUSH32, Cobaltkeep's compression and archive library.

   CRUSH32 writes, lists and reads standard ZIP archives. On Windows it is the 32-bit
   CRUSH32.dll, whose operations are exported by ordinal only (crush32.def); natively it is
   a static library with the same calls.

   One engine job at a time. A job is the span from EngineBegin to EngineEnd:

     backup:   EngineBegin, EngineSetArchive, EngineAddFile per file,
               EngineSetCallback(100, status), EngineRun, EngineCloseArchive, EngineEnd,
               EngineSetCallback(100, NULL)
     restore:  the same with EngineAddExtract per entry in place of EngineAddFile
     listing:  EngineBegin, EngineOpenCatalog (negative: EngineEnd, stop), handle into the
               record, EngineFindFirst, EngineFindNext while the result is 0,
               EngineCloseCatalog, EngineEnd

   Paths and names are zero-terminated 8-bit strings in the system's ANSI code page (on
   Windows; natively they are taken as UTF-8). Inside the archive names are UTF-8 with the
   language-encoding flag (general purpose bit 11) set.

   Callbacks are called on the thread that called EngineRun, from inside EngineRun, and
   never from any other thread. Every change of disk also happens on that thread.

   Results: every operation returns CRUSH_OK (0) or a negative CRUSH_E... code unless said
   otherwise. Errors met while EngineRun works are also raised as event -15 through slot 100.
*/
#ifndef CRUSH32_H
#define CRUSH32_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define CRUSH_CALL __stdcall
#else
#define CRUSH_CALL
#endif

#if defined(_WIN32) && defined(CRUSH_BUILDING_DLL)
#define CRUSH_API __declspec(dllexport)
#else
#define CRUSH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The record through which the engine reports an archive entry or the file in progress.
   592 bytes. The caller reserves it for a listing and stores the catalogue handle at byte 4
   before EngineFindFirst; the engine passes its own record to the callbacks. The callbacks
   read size and name, may read the 64-bit fields, and write only `control`. */
#pragma pack(push, 1)
typedef struct EngineFileRecord {
    uint32_t reserved0;      /*   0: the engine's */
    int32_t  handle;         /*   4: catalogue handle (listing) */
    uint64_t size64;         /*   8: size of the file or entry in bytes, all 64 bits */
    uint64_t done64;         /*  16: bytes of this file done so far (progress events) */
    uint64_t packedSize64;   /*  24: compressed size in the archive (listing, extraction) */
    uint32_t crc32;          /*  32: CRC-32 of the entry's data (listing, extraction) */
    uint32_t dosDateTime;    /*  36: modification time, MS-DOS date in the high word */
    uint32_t diskNumber;     /*  40: number of the disk (1 = first) the entry starts on */
    uint32_t size;           /*  44: size in bytes; 0xFFFFFFFF when it does not fit 32 bits */
    uint8_t  engine[34];     /*  48: the engine's */
    uint16_t control;        /*  82: control word; a callback writes CRUSH_STOP to stop the run */
    char     name[508];      /*  84: zero-terminated file path or entry name */
} EngineFileRecord;
#pragma pack(pop)

#define CRUSH_RECORD_SIZE 592

/* Written into EngineFileRecord.control by the status callback: stop EngineRun. The engine
   stops before it next reads or writes more than 1 MiB and returns CRUSH_E_STOPPED; while a
   restore replaces the files in place it answers when the replacements end (see EngineRun). */
#define CRUSH_STOP 30

/* Callback: record, event code, value; returns a 32-bit integer (see the slots). */
typedef int32_t (CRUSH_CALL *EngineCallback)(EngineFileRecord* record, int32_t code, uint32_t value);

/* Callback slots for EngineSetCallback. */
#define CRUSH_SLOT_STATUS    100 /* every event of EngineRun; the result is ignored */
#define CRUSH_SLOT_OVERWRITE 101 /* asked before an existing file is replaced: 1 replace, 0 keep.
                                    Called with code 0 and value 0; the record holds the existing
                                    file's full path, size and dosDateTime. Any answer but 1 keeps
                                    the file. An empty slot replaces it. */

/* Event codes raised through slot 100. The record names the file in progress: its full path
   while compressing, its entry name while extracting. */
#define CRUSH_EV_DEFLATE_PROGRESS  1   /* value: bytes of the file read and compressed so far (low
                                          32 bits; done64 holds all). 0 at the file's start, then
                                          by time and by bytes: once 10 ms passed since the last
                                          callback returned, and at least every 1 MiB; and its
                                          size at its end. Whether a file is deflated (1) or
                                          stored (4) is decided from its first 64 KiB: deflate
                                          when it shrinks them. */
#define CRUSH_EV_EXTRACT_PROGRESS  3   /* as 1, for the entry being extracted (bytes written) */
#define CRUSH_EV_STORE_PROGRESS    4   /* as 1, for a file stored without compression */
#define CRUSH_EV_FILE_COMPRESSED   6   /* the record's file is in the archive; value: its size */
#define CRUSH_EV_FILE_EXTRACTED    7   /* the record's entry is read and checked, its data kept
                                          to take its file's place once every entry is (or it
                                          was left as it was at the overwrite question); value:
                                          its size. Restored means in place: that is when
                                          EngineRun returns CRUSH_OK */
#define CRUSH_EV_NEW_DISK          39  /* backup: the disk in the drive is finished (its room used up,
                                          or found full by a write) or was refused; put in a new disk
                                          before returning. value: the number of the disk wanted (1 =
                                          first, 2 = the second). Raised before every disk after the
                                          first, and again for the same number, after -31, when the
                                          disk put in was refused */
#define CRUSH_EV_NEXT_DISK         40  /* restore: put in disk `value` (1 = first) of the set before
                                          returning; raised again with the same value when the disk
                                          put in is not that one */
#define CRUSH_EV_IDLE              50  /* nothing of its own; lets the caller pump messages. Raised
                                          before each file or entry, while the central directory
                                          is written, before and while the archive is flushed, while
                                          a backup is read back, while the archive's central
                                          directory is read, and every 20 ms while a restore
                                          replaces the files in place. value: 0 */
#define CRUSH_EV_DISK_FULL        (-31)/* backup: the disk put in was refused: it has no room (or
                                          its first write found it full), already holds a piece of
                                          this set (it was not changed), does not read back what was
                                          written to it, or there is none or it cannot be read or
                                          written; a 39 for the same number follows at once. Never
                                          raised for a disk that holds a piece */
#define CRUSH_EV_START_OVER        60  /* backup: a source changed while the run read it, or before it
                                          could read it again: what was written goes, and the run
                                          starts over after a pause (on a fixed disk only). value:
                                          the start about to begin (2 or 3). The record names the
                                          changed source, its sizes 0. The files counted done so far
                                          are read again: a caller that adds up sizes on 6 starts
                                          again from 0. Only 50 follows until that start's first
                                          file begins */
#define CRUSH_EV_ERROR            (-15)/* the run failed; it ends without another event. value: the
                                          result EngineRun returns (a negative CRUSH_E... code, as
                                          32 bits); EngineLastError says more. The record names the
                                          file at fault, by the path the caller gave: in a backup
                                          the source that could not be opened or read or that
                                          changed while it was read, and otherwise the archive
                                          (its folder, its writing, its check, its rename, its
                                          disks); in a restore a file in the destination that
                                          another program holds, that could not be replaced or
                                          put back, or that would find no room, the archive when
                                          it cannot be opened or its directory read, and
                                          otherwise the entry in progress. Its size fields are 0
                                          unless it is that entry.
                                          Running out of memory names no file */

/* Results. */
#define CRUSH_OK            0
#define CRUSH_E_STATE     (-1)  /* no job, a job already open, or a call out of order; also a
                                   failure from outside the library (an exception thrown by a
                                   callback or by the C++ runtime, other than want of memory),
                                   EngineLastError saying "internal error" */
#define CRUSH_E_ARG       (-2)  /* a null or empty argument, or a name too long */
#define CRUSH_E_OPEN      (-3)  /* a file or archive cannot be opened */
#define CRUSH_E_FORMAT    (-4)  /* not a ZIP archive, or a damaged one */
#define CRUSH_E_IO        (-5)  /* a read or write failed (a full fixed disk included) */
#define CRUSH_E_UNSAFE    (-6)  /* an entry name that would leave the destination folder */
#define CRUSH_E_CRC       (-7)  /* the data of an entry does not match its CRC-32 or size */
#define CRUSH_E_STOPPED   (-8)  /* the status callback asked for a stop */
#define CRUSH_E_MEMORY    (-9)  /* out of memory */

/* The constant 1 passed as `mode` to EngineSetArchive and EngineOpenCatalog:
   CRUSH_MODE_STANDARD. Compress with deflate (storing what deflate does not shrink) and, when
   the archive's drive is removable (a floppy: GetDriveType says DRIVE_REMOVABLE), span the
   archive over as many disks as it needs. Listing and extraction in this mode read a
   single-volume archive or a spanned set. Mode 0, CRUSH_MODE_NO_SPAN, never spans (a full disk
   is an error) and reads single-volume archives only.

   In either mode, the deflate stream of a file restarts at every 1 MiB of its data: each 1 MiB
   block is deflated alone, without the data before it as dictionary, and starts on a byte
   boundary. The central header of an entry with such restart points lists them (where each
   segment starts in the compressed and in the plain data, and its CRC-32) in a private extra
   field (id 0x7243) that other tools skip: they read the one ordinary deflate stream. One large
   entry can then be inflated segment by segment on several cores. The deflater (libdeflate,
   level 6, which matches lazily as `zip -6` does) is the lowest level that keeps archives of
   database files (fixed-length records, B-tree indexes, blobs) within 0.3% of the size `zip -6`
   makes of them, each kind of file as well as all together, though every 1 MiB block starts
   afresh; on the benchmark's two corpora of such files its archives are smaller than `zip -6`'s.

   A spanned set follows the ZIP rules for spanned archives: each disk holds one piece under the
   archive's own name; the first piece starts with the spanning signature (0x08074b50); no
   header or data descriptor is cut between two disks (entry data is); every entry has a data
   descriptor; headers carry the disk numbers; the central directory and its end records are
   all on the last disk. Copied to X.z01, X.z02, ..., X.zip (the last), the pieces are a split
   archive that common tools read. Besides, every header carries a private extra field (id
   0x6B43, which other tools skip) with a random set id; the first entry's local header, at the
   start of the first disk, lists every entry of the set (name, size, time), and the last disk's
   central directory lists the size and first bytes of every earlier piece.

   Backup on a removable drive, whether the archive fits in one piece or spans: each piece is
   written under a temporary name, flushed, read back from the disk itself (past the system's
   cache; on Windows unbuffered) and compared with what was written (its size and CRC-32), and
   takes the archive's name (replacing a file there) when its disk is done; a disk is done before
   it runs out of the room it had when put in. That is the one check of a backup on a removable
   drive: it proves that the medium holds the bytes written; the entries are not inflated again.
   Then event 39 asks for the next disk. The library's own temporary files left on a disk by runs
   that never ended ("~crush*.tmp", held by no running job) are removed as the disk is put in,
   before its room is measured.

   A file of the archive's name already on a disk (the previous archive on the first disk; on a
   disk put in for a later number, a piece of an older set) counts as room on that disk. It stays
   while the piece fits in the room beside it, and is removed only when the piece needs its room;
   otherwise the piece replaces it as it takes the archive's name. So an archive that fits beside
   the previous one replaces it only once complete and read back, as on a fixed disk, and a run
   that fails or stops leaves it whole. An archive that does not fit beside it removes it (the
   caller asked the user before the run) when the first piece has used up that room: after the
   first file was opened and read, never for a run that ended before then.

   The disk put in must be another one: a disk that holds a piece of this set, or has less than
   1 KiB of room, or no room for the next header, is refused with -31 and 39 again, and so is an
   empty drive or a disk that cannot be read or written. A disk that does not read back what was
   written to it is refused the same way: its piece is removed from it and written again, whole,
   from a copy kept in memory, on the disk put in for the same number (which must have room for
   all of it). Only a piece of up to 16 MiB (a diskette's) is kept so: a larger piece (a stick's)
   that does not read back is removed and ends the run at once with CRUSH_E_IO. A backup writes
   nothing outside the archive's drive (no copy in the system's temporary folder).
   When a write fails because the disk is full, what it left of a header is taken back, what it
   left of entry data stays; the disk is finished like any other, 39 alone asks for the next one,
   and the piece goes on there (a disk whose very first write fails holds nothing: it is refused).
   So -31 comes only for a disk that was put in and refused, and a caller that counts the 39s no
   -31 went before counts disks, on every path. Five refusals in a row end the run with
   CRUSH_E_IO. A file that changes size
   between EngineRun's start and its reading ends the run with CRUSH_E_IO naming it (the first
   disk listed its size). The disk in the drive keeps nothing of the piece of a failed or stopped
   run (and keeps the previous archive unless that piece had needed its room); pieces finished on
   earlier disks stay there: a set without its last disk, which lists from its first disk but
   whose restore ends in -15. The central directory must fit on one disk.

   Listing (EngineOpenCatalog) works from the first disk of a set or from its last, with the one
   disk in the drive. From the first disk, packedSize64, crc32 and diskNumber are 0 (not known
   there). When the list of names does not fit in one header's extra field (64 KiB: some 2000
   files of 20-character names), the first disk says so and lists nothing (CRUSH_E_FORMAT):
   the set then lists from its last disk. A disk in between lists nothing (CRUSH_E_FORMAT).

   Restore reads the set from its first disk on, in order, up to the disk of the last entry
   queued; entries are read in archive order, and no file is replaced before that disk was read
   (on a nearly full disk the set is read twice: see EngineRun). It asks for each disk with 40
   (for disk 1 only when the drive holds another disk), holding no file of the drive open while
   it asks (the disk read so far is closed first; the one put in is opened after 40 returned),
   and checks that the disk put in is that one of this set: by its start and end, the headers
   where they must be and, when the last disk was in the drive at the start, by the size and
   first bytes the last disk lists for it. A wrong disk is asked for again; after five wrong
   answers in a row the run ends with CRUSH_E_OPEN. Every entry read is checked against its
   CRC-32 and sizes as in a single volume; a disk that is wrong in a way the checks cannot see
   (it holds only entry data and the restore started from the first disk) fails that check and
   ends the run with -15. */
#define CRUSH_MODE_NO_SPAN  0
#define CRUSH_MODE_STANDARD 1

/* Ordinal 24. Opens an engine job. Returns CRUSH_E_STATE when one is already open. */
CRUSH_API int32_t CRUSH_CALL EngineBegin(void);

/* Ordinal 10. Ends the job: closes whatever it has open and forgets its queue. A job that
   never ran leaves nothing on disk. Always succeeds when a job is open. */
CRUSH_API int32_t CRUSH_CALL EngineEnd(void);

/* Ordinal 30. Names the archive the job writes (after EngineAddFile) or reads (after
   EngineAddExtract), and the mode (CRUSH_MODE_STANDARD). Nothing is opened yet. */
CRUSH_API int32_t CRUSH_CALL EngineSetArchive(const char* archivePath, int32_t mode);

/* Ordinal 1. Queues a file to compress into the archive. Its entry is named by the file's
   name without its folder. A file queued twice in one job (the same path, any letter case,
   "/" or "\" alike) is stored once; the later queuing is ignored. Two different files of one
   name (C:\a\X.DAT and C:\b\X.DAT) are both stored, as two entries of that name in queue
   order: nothing queued is left out of a backup (see EngineAddExtract for their restore). The
   file is opened only when EngineRun reaches it; its modification time stamps its entry. It is
   opened for reading shared with every other program (read, write and delete sharing): one that
   holds it open, a database program that has it open for reading and writing included, does not
   keep it out, and may go on reading, writing, renaming or replacing it while the handle reads
   the bytes it opened. What the run does when they are written meanwhile: see EngineRun.
   Returns CRUSH_E_ARG for an empty path, one of 508 bytes or more, or one without a file name;
   CRUSH_E_STATE outside a job, after EngineRun, or in a job that queued extractions. */
CRUSH_API int32_t CRUSH_CALL EngineAddFile(const char* filePath);

/* Ordinal 18. Queues the entry `entryName` of the archive for extraction into the folder
   `destDir`, given with or without a trailing backslash. The folder must exist. Names are
   matched ignoring letter case; when the archive holds several entries of one name, the n-th
   queuing of that name in a job takes the n-th of them. An entry is restored as one plain file
   directly in `destDir`: an entry stored with folders in its name ("sub/a.txt" or "sub\a.txt",
   from an archive made elsewhere) is not listed (EngineFindFirst), and refused by EngineRun
   like any other name that would leave the folder when it is queued all the same. Returns
   CRUSH_E_ARG for an empty or too long argument, CRUSH_E_STATE outside a job, after
   EngineRun, or in a job that queued files. */
CRUSH_API int32_t CRUSH_CALL EngineAddExtract(const char* entryName, const char* destDir);

/* Ordinal 32. Runs the queue, calling slot 100 for every event.

   Backup: the archive is written under a temporary name in its own folder ("~crush*.tmp")
   and takes its real name, replacing a previous archive there, only when it is complete,
   flushed, and checked. A single volume (on a fixed disk, or in mode 0) is read again through
   the system's cache: every entry inflated and its CRC-32 and sizes compared with its local and
   central headers and data descriptor, and the central directory compared with the local
   headers and with what was meant to be written. That proves the writer (the file is a sound
   archive of what was meant), not the medium: what it reads may come from the cache. An archive
   that does not read back as written is an error (-15, with CRUSH_E_FORMAT or CRUSH_E_CRC). On a
   removable drive in CRUSH_MODE_STANDARD, one piece or many, each piece is instead read back
   from the medium past the cache and compared with what was written (see CRUSH_MODE_STANDARD).
   On an error, a full fixed disk or a stop, the temporary file is removed and a previous
   archive is left exactly as it was (on a removable drive, unless the archive did not fit
   beside it: see CRUSH_MODE_STANDARD). An unreadable source file is an error.

   Every queued file as at one moment: the archive holds the sources as they all were at one
   moment, never a data file from before a write beside its index from after it. A source is read
   up to the size it had when it was opened, and its size and modification time are taken again
   at the end of its read (from the handle, whatever has become of its name): the fast first sign
   of a write. Neither is a sure one (Windows updates a file's last-write time lazily while the
   writer keeps it open, and not at all for writes through a mapped view), so once the last source
   has been read, every source is read again, whole, on a thread beside the run, and its size and
   CRC-32 compared with what the archive holds for it. Only when all match does the archive take
   its name; on a spanned set, before its last piece takes the archive's name, so that a set that
   fails here never looks complete. A source that changed (either sign), or that cannot be opened
   for the second read (deleted or replaced), makes a backup on a fixed disk discard what it wrote
   and start over, with event 60, after a pause of about 1 s, and again after about 3 s: three
   starts in all. The window stays live through the pauses (50 every 20 ms; a stop is answered at
   once). A third start that still finds a change fails the run (-15 with CRUSH_E_IO, naming the
   first changed source in queue order); so does the one start of a spanned set (its disks cannot
   be taken back). The previous archive is kept. While a database goes on writing, run the backup
   again when it is idle, or close it first. A source that another program only holds open,
   writing nothing, is backed up.
   Windows refuses to rename a file over one that any program has open, whatever it shares: a
   single-volume archive whose previous file another program holds open fails the run at its
   start, before any source is read (-15 with CRUSH_E_OPEN, naming the archive).

   Temporary files: before it writes, a job removes from the folders it writes to (the archive's
   folder, each disk put in, each destination folder) the files named the library's way
   ("~crush" + 8 hex digits + ".tmp") that no running job holds, in this process or another: on
   Windows those it can open alone (share mode 0); natively those not locked (flock) by the job
   that writes or reads them. A folder where a restore runs (its journal, "~crush*.jnl", is held)
   is left alone. A restore's journal and the old copies it lists ("~crush*.old") are no
   temporary files: only a restore into their folder deals with them (see Restore below). A
   temporary file of the run that cannot be removed (held open by another program, or on a
   read-only medium), or an old copy, is named by EngineLastError after the run, beside the
   run's own error if it failed; it never changes the result.

   Spanning (CRUSH_MODE_STANDARD on a removable drive) adds the events 39, -31 and 40 and the
   behaviour described at CRUSH_MODE_STANDARD; a stop written at any of them is honoured.

   Restore: all together or not at all. A run changes no file in a destination folder until every
   queued entry has been read and its CRC-32 and sizes checked; then it replaces them all, and a
   run that fails or is stopped before or during the replacements leaves every file as it was,
   and no temporary file behind. A data file is so never left beside companion files of another
   state.

   Before anything else, the run deals with what a restore into each destination folder left
   there when it never ended (a kill, a power cut): when its journal says every file was
   replaced, the old copies it kept are removed; otherwise they are put back, and the files it
   brought where none was are removed, so that the set is whole again, as it was. Only files of
   the size and CRC-32 that run wrote are replaced or removed so, and an old copy is never removed
   while its file is not there: an old copy that cannot take its name again is kept as
   "NAME.old" (or "NAME.old2", ...). One that cannot be put back (its file held open by another
   program) fails the run with -15 (CRUSH_E_IO) naming it, the journal kept for the next try.
   So after a crash during a restore, restoring again into the same folder mends it.

   Then every existing file that a queued entry would replace is checked (whatever the overwrite
   question will answer for it): when another program holds one open, so that it could not be
   replaced, the run fails with -15 (CRUSH_E_OPEN) naming it before any question, disk prompt or
   write, and the destination is left as it was. An existing file is offered to slot 101 once,
   when the first queued entry comes to it (0 keeps it: the entry is read and checked, not
   written; 1 replaces it, with the entry that comes to it last when several do). A read-only
   file answered with 1 is replaced like any other; the restored file is writable (it gets the
   attributes of a new file, not those of the file it replaced). An entry name that would leave
   the destination folder (absolute, drive letter, UNC, "..", device names such as CON or COM1,
   trailing dots or blanks, ":" streams) is refused with -15 and nothing is written for it.

   Which way a run takes is chosen as it starts, from the free space of each destination folder:

   - Room for the new files beside the old ones (the sizes of the queued entries, in 4 KiB
     blocks, and 64 KiB more): each entry is inflated into a temporary file ("~crush*.tmp") in
     its destination folder, checked, and kept there, closed, until every queued entry has been;
     a set is read to its last disk needed. Then those that will replace a file are committed to
     the medium (natively in one call for the file system), every target is checked once more
     for another program holding it (CRUSH_E_OPEN, nothing replaced), and a small journal in the
     folder ("~crush*.jnl", held open from the run's start) records the files about to be
     replaced. They are replaced one after another, each old file renamed beside its target
     ("~crush*.old") until all are; the journal then says so, and the old copies are removed. A
     failure among the replacements (a file another program opened after the check:
     CRUSH_E_OPEN) puts back the old files of those already made, and so does a stop written
     before the last replacement began; a stop written after that is answered with CRUSH_OK,
     every file restored. An old file that cannot be put back fails the run with -15 (CRUSH_E_IO)
     naming its file, whose old copy stays beside it as "NAME.old" (EngineLastError says which);
     the journal stays, and the next restore into the folder puts it back. A kill or a power
     cut among the replacements is mended by the next restore into the folder (above).
   - No room for both: every queued entry is first read and checked without being written, so
     that a damaged archive changes nothing (a spanned set is read twice: each disk is asked for
     twice). Then the run checks that each replacement in turn will find room (4 KiB more than
     the entry's blocks, the files it replaced freeing theirs), otherwise fails with -15
     (CRUSH_E_IO) naming the file that would not fit, nothing changed. Only then are the entries
     read again, and each written to a temporary file and renamed over its file in turn, in
     queue order (archive order for a set). A stop written once every entry was checked is
     answered when all are replaced, with CRUSH_OK. This way is whole against a damaged archive,
     a stop and a full disk; not against a kill or a power cut, nor a read or a write that fails
     the second time (-15, the files replaced before it staying replaced). A run that finds room
     for the largest entry and 64 KiB more restores this way.
   A run that takes the first way and finds the disk full all the same (another program took the
   room) removes what it staged and goes on the second way: the entries staged were checked.

   Events, per file or entry: 50, then 1 or 4 (compressing) or 3 (extracting) with value 0,
   then every 10 ms and at least every 1 MiB, then with the size; then 6 or 7 with the size.
   A restore then raises 50 while it replaces the files: every 20 ms, and as it reads and writes
   when it writes them one at a time.
   Before the central directory is written: 50. Before the archive is flushed to the medium: 50.
   Before the archive takes its name, while the second read of the sources ends: 50 every 20 ms.
   While the backup is read back: 50 before every 1 MiB read or inflated (a MiB of zeros inflates
   from about a KiB; a stop written there is honoured like any other). A restore also raises an
   event whenever it has read 1 MiB of the archive since the last one, or 64 KiB and 10 ms passed
   (the entry's 3 again, or 50 between entries), so that a damaged archive that yields nothing
   still lets the caller repaint and stop. The central directory is read once, in pieces of up
   to 1 MiB. Whatever may wait on the medium (opening and reading a backup's sources, opening the
   archive and reading its directory, reading the disks of a spanned set, the flush of the archive
   or of the restored files that replace others, a worker's read the run waits for, the check's
   reads) never holds the events up: while it lasts the run raises the current event again (the
   item's progress with its current figure, or 50 between items) every 20 ms. A stop written
   while the run waits for a source or for the archive it restores from takes effect at once:
   the read under way is left to end on its own, and its handle closes when it has. A stop
   written during any other wait (a flush, a write, a worker's read) takes effect once that has
   ended (it cannot be cut short). A stop raises no further event, except one written while a
   restore replaces the files, which go on raising 50 until they are all done or all undone.

   A restore that stages its entries inflates them on worker threads ahead of the caller (one per
   core, at most 8, as many as the check of a backup reads on), each into its own temporary
   file; events, questions and the staging stay on the caller's thread in queue order,
   and an entry that fails its checks fails the run only when the caller reaches it. Between two
   events the workers together read at most 1 MiB and write (inflate) at most 1 MiB. Off a fixed
   disk (a floppy, a stick, a CD: every switch between places in the file is a seek there) one
   worker reads the entries, in archive order; so does the check of a backup written there. When
   an entry finds the disk full, every temporary file is removed and that entry and the rest are
   checked on the caller's thread (its progress goes on from where it was, never back), for the
   files to be written one at a time (see Restore). A full disk therefore ends the run only where
   a restore of one entry at a time would have found it full, and then before any file changed.

   On a fixed disk an entry whose central header lists restart points is inflated segment by
   segment on every worker, and so is it in the check of a backup; the restore writes the
   segments to its temporary file in order, at most 16 MiB inflated ahead of the writing. The
   table is never trusted: a segment must inflate to exactly its size and CRC-32 without
   referring to anything before it, and end where the next begins on a block boundary, so that
   its bytes are those a reader of the whole stream gives there. On any doubt the entry is read
   again whole, as any reader would read it (its progress goes on from where it was), and the
   entry's CRC-32 decides. In the check of a backup a table that does not hold is an error
   (CRUSH_E_FORMAT): the writer wrote it. A spanned set is read in one stream.

   Errors (raised as -15, then returned): CRUSH_E_OPEN a source file, the archive, or a file in
   the archive's or destination folder cannot be opened or created, a file the run would replace
   is held open by another program, or a disk of a spanned set was not put in; CRUSH_E_IO a read
   or write failed, a full disk included, or a source changed while it was read or before its
   second read, on the last start; CRUSH_E_FORMAT
   the archive is no ZIP archive, is damaged (a header whose extra fields overrun it included), or
   an entry is encrypted or uses a method other than stored and deflate, or a backup's headers do
   not read back as written;
   CRUSH_E_CRC an entry's data does not match its CRC-32 (a backup's included);
   CRUSH_E_UNSAFE an entry name was refused; CRUSH_E_ARG a
   queued entry is not in the archive; CRUSH_E_MEMORY out of memory; CRUSH_E_STATE a failure
   from outside the library (a callback or the C++ runtime threw). A restore that fails leaves
   every file in place as it was, but where an old file could not be put back or the files were
   written one at a time (see Restore).

   Returns CRUSH_OK, CRUSH_E_STOPPED, or the error that was raised as -15; CRUSH_E_STATE, with
   no event, without a job, a second time in a job, or with no archive or nothing queued. */
CRUSH_API int32_t CRUSH_CALL EngineRun(void);

/* Ordinal 11. Closes the archive of the job if one is still open. EngineRun already closes
   it, so this is a formality that always succeeds. */
CRUSH_API int32_t CRUSH_CALL EngineCloseArchive(void);

/* Ordinal 31. Opens the archive for listing, inside a job; EngineEnd closes what is still
   open. In CRUSH_MODE_STANDARD the file may be the first or the last disk of a spanned set (see
   there); no event is raised and no other disk is asked for. The central directory is read and
   checked now (entries within the file, none overlapping another, sizes deflate could give,
   extra fields within their headers). Archives other tools write are read as they read them:
   zeros after the end record (a writer that pads its output to whole blocks) are passed over,
   and data put in front of a single volume without its offsets moved (a stub joined with the
   archive) moves every offset by its size, found from where the central directory really lies,
   when the first entry's local header is then where its offset says. Returns a catalogue
   handle (0 or more), or a negative code: CRUSH_E_OPEN when the file cannot be opened,
   CRUSH_E_FORMAT when it is no ZIP archive or a damaged one (or a disk of a set that cannot
   list it, or a piece of another program's split archive: join its pieces into one file
   first), CRUSH_E_STATE outside a job, CRUSH_E_ARG for a bad mode. */
CRUSH_API int32_t CRUSH_CALL EngineOpenCatalog(const char* archivePath, int32_t mode);

/* Ordinal 20. Writes the first entry of the catalogue whose handle is in record->handle into
   the record (name, size, size64, packedSize64, crc32, dosDateTime, diskNumber). Returns 0
   when an entry was written, non-zero when there is none (or the handle is not open). Entries
   come in archive order; folder entries are skipped, and so are entries whose name the ANSI
   code page cannot spell exactly (a character it does not hold, such as a Greek or Japanese
   letter on a Western code page, is neither replaced by '?' nor by a look-alike) or does not
   fit `name`: such an entry could not be asked for by its name. Entries EngineRun would refuse
   are skipped too: a name that is no plain file name in the destination folder (one with a
   folder part, and the others EngineRun lists), encrypted data, a method other than stored
   and deflate. The record's other fields are left as they were. */
CRUSH_API uint16_t CRUSH_CALL EngineFindFirst(EngineFileRecord* record);

/* Ordinal 29. The next entry, as EngineFindFirst. */
CRUSH_API uint16_t CRUSH_CALL EngineFindNext(EngineFileRecord* record);

/* Ordinal 12. Closes a catalogue. */
CRUSH_API int32_t CRUSH_CALL EngineCloseCatalog(int32_t handle);

/* Ordinal 37. Puts `fn` into slot 100 or 101, or clears the slot with NULL. The slots are
   independent of jobs: slot 101 may be set once for the life of the process. */
CRUSH_API int32_t CRUSH_CALL EngineSetCallback(int32_t slot, EngineCallback fn);

/* Ordinal 40. A short English text on the last error since EngineBegin ("" when none), for
   diagnostics; the text stays valid until the next engine call. After EngineRun it also names
   any temporary file the run could not remove (see EngineRun). */
CRUSH_API const char* CRUSH_CALL EngineLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* CRUSH32_H */
