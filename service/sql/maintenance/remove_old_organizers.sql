DELETE FROM organizers WHERE seen_ms < $1
