-- Every claim ends: for a database that only this process uses, at its start.
UPDATE mails SET claimed_by = NULL, claimed_until = NULL WHERE sent_ms IS NULL
