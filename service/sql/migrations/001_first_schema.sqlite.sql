-- The first schema. Each step brings the schema to its number; a step is never changed once
-- released, only followed by another. PostgreSQL started at the fourth: its first step made at once
-- what 001 to 004 make here, so that its versions count the steps of its own list.
CREATE TABLE organizers (
  token_digest TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  name TEXT NOT NULL,
  verified_ms INTEGER NOT NULL
);
CREATE TABLE codes (
  email TEXT PRIMARY KEY,
  salt TEXT NOT NULL,
  digest TEXT NOT NULL,
  expires_ms INTEGER NOT NULL,
  wrong_attempts INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE requests (
  subject TEXT NOT NULL,
  at_ms INTEGER NOT NULL
);
CREATE INDEX requests_by_subject ON requests (subject, at_ms);
CREATE TABLE mails (
  id INTEGER PRIMARY KEY,
  organizer TEXT NOT NULL,
  draw_id TEXT NOT NULL,
  participant TEXT NOT NULL,
  resend INTEGER NOT NULL,
  message_id TEXT NOT NULL UNIQUE,
  receipt TEXT NOT NULL UNIQUE,
  holder TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  sent_ms INTEGER,
  confirmed_ms INTEGER
);
CREATE INDEX mails_by_participant ON mails (draw_id, participant);
CREATE INDEX mails_by_organizer ON mails (organizer, created_ms);
