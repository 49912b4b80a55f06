-- PostgreSQL's first schema: what SQLite's first four steps made, at once.
CREATE TABLE organizers (
  token_digest TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  name TEXT NOT NULL,
  verified_ms BIGINT NOT NULL,
  seen_ms BIGINT NOT NULL
);
CREATE INDEX organizers_by_seen ON organizers (seen_ms);
CREATE TABLE codes (
  email TEXT PRIMARY KEY,
  salt TEXT NOT NULL,
  digest TEXT NOT NULL,
  expires_ms BIGINT NOT NULL,
  wrong_attempts INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX codes_by_expiry ON codes (expires_ms);
CREATE TABLE requests (
  subject TEXT NOT NULL,
  at_ms BIGINT NOT NULL
);
CREATE INDEX requests_by_subject ON requests (subject, at_ms);
CREATE INDEX requests_by_time ON requests (at_ms);
CREATE TABLE mails (
  id BIGSERIAL PRIMARY KEY,
  organizer TEXT NOT NULL,
  draw_id TEXT NOT NULL,
  participant TEXT NOT NULL,
  resend BOOLEAN NOT NULL,
  message_id TEXT NOT NULL UNIQUE,
  receipt TEXT NOT NULL UNIQUE,
  holder TEXT NOT NULL,
  created_ms BIGINT NOT NULL,
  sent_ms BIGINT,
  confirmed_ms BIGINT,
  ordinal INTEGER NOT NULL,
  claimed_by TEXT,
  claimed_until BIGINT,
  payload TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX mails_one_per_ordinal ON mails (draw_id, participant, ordinal);
CREATE INDEX mails_by_organizer ON mails (organizer, created_ms);
CREATE INDEX mails_unsent ON mails (claimed_until) WHERE sent_ms IS NULL;
CREATE TABLE leases (
  name TEXT PRIMARY KEY,
  holder TEXT NOT NULL,
  until_ms BIGINT NOT NULL
);
