-- WAL: readers never wait for the writer, and a commit is one append. NORMAL keeps every commit
-- through a crash of the process (kill -9); only a power cut may lose the last ones.
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
-- What a row held before it was changed or deleted is overwritten with zeros, not left in the
-- file's free space.
PRAGMA secure_delete = ON;
