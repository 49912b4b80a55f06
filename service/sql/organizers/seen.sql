-- The organizer used its token at $1.
UPDATE organizers SET seen_ms = $1 WHERE token_digest = $2
