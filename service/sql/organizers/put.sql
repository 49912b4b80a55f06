-- Records a verified organizer under the digest of its token, replacing one of the same token.
INSERT INTO organizers (token_digest, email, name, verified_ms, seen_ms) VALUES ($1, $2, $3, $4, $4)
ON CONFLICT (token_digest) DO UPDATE SET email = excluded.email, name = excluded.name,
  verified_ms = excluded.verified_ms, seen_ms = excluded.seen_ms
