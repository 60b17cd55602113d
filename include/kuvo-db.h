// The SQL store: the database record and its statements.
#pragma once

// ---------------------------------------------------------------------------------------
// SQL store (db)
// ---------------------------------------------------------------------------------------

// Back-end of a database handle (names: KDBType).
enum KDBTypeEnum {
  kdbNONE = 0, // no database
  kdbSQLite3,
  kdbODBC,
  kdbLAST
};

// A database handle; one per thread that uses the store (pool workers own one each). Used
// only by the thread that owns it.
struct kdb_t {
  void *DBUnion;                  // owned: ksqlite3_t or kodbc_t by DBType; null = not initialised
  KDBTypeEnum DBType;             // kdbNONE until the handle is initialised
  bool WriteNodesInitialized;     // the node-snapshot insert of this handle is bound
  bool WriteJobsInitialized;      // the job-snapshot insert is bound
  bool WriteRsvInitialized;       // the reservation-snapshot insert is bound
  bool WriteTriggerInitialized;   // the trigger-snapshot insert is bound
  bool WriteVCInitialized;        // the virtual-container-snapshot insert is bound
  bool WriteRequestsInitialized;  // the requirement-snapshot insert is bound
  bool InsertCPInitialized;       // the checkpoint-record insert is bound
  struct kdbsnapbuf_t *SnapBuf;   // owned: value buffers of the snapshot inserts; null = none
                                  // yet; freed by KDBFree
};

// Kind of a statement (the ODBC back-end executes the two differently).
enum KStmtType {
  kstmtPrepared = 0,
  kstmtDirect = 1,
};

// A statement of the SQL store as callers hold it. A named statement belongs to its handle
// (reset, never freed, by the caller); an allocated one is freed with KDBFreeStmt.
struct kstmt_t {
  void *StmtUnion;     // the back-end statement (kstmt_sqlite3_t or kstmt_odbc_t); null = none
  KDBTypeEnum DBType;  // back-end of the statement
  KStmtType StmtType;  // prepared or direct
};
