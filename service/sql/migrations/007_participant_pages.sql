-- The participants' pages: nothing here names anybody or pairs anybody with anybody. A page is
-- known by a random id, its card is sealed with a key that only its link carries; lists, marks
-- and threads are sealed texts under random ids; a channel keeps one address and nothing that
-- names a page, a list or a thread. The page store runs this step again on opening (a database
-- in memory is its own), hence IF NOT EXISTS.
CREATE TABLE IF NOT EXISTS page_pages (
  page_id TEXT PRIMARY KEY,
  organizer TEXT NOT NULL,
  draw_id TEXT NOT NULL,
  state TEXT NOT NULL,
  card TEXT NOT NULL,
  receipt TEXT NOT NULL,
  created_ms BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS page_pages_by_draw ON page_pages (organizer, draw_id);
CREATE TABLE IF NOT EXISTS page_opens (
  page_id TEXT NOT NULL,
  at_ms BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS page_opens_by_page ON page_opens (page_id, at_ms);
CREATE TABLE IF NOT EXISTS page_blobs (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  write_digest TEXT NOT NULL,
  data TEXT,
  saved_ms BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS page_messages (
  thread_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  data TEXT NOT NULL,
  at_ms BIGINT NOT NULL,
  PRIMARY KEY (thread_id, seq)
);
CREATE TABLE IF NOT EXISTS page_channels (
  notify_id TEXT PRIMARY KEY,
  address TEXT NOT NULL,
  until_ms BIGINT NOT NULL,
  list_ms BIGINT,
  question_ms BIGINT,
  answer_ms BIGINT,
  stopped INTEGER NOT NULL DEFAULT 0
);
