-- An e-mail whose sending failed as it was recorded: it was not sent and uses no quota.
DELETE FROM mails WHERE id = $1
