-- The organizer whose token has this digest.
SELECT email, name, seen_ms FROM organizers WHERE token_digest = $1
