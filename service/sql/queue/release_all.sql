-- Every claim ends: for a database that only this process uses, at its start.
UPDATE mails SET state = {to}, claimed_by = NULL, claimed_until = NULL WHERE state IN ({from})
