-- Takes the channel's turn for a kind in one statement, so that writes at once on any number of
-- instances notify once: not stopped, before its last day, and nothing of that kind within the
-- hour before. Gives the address to write to when the turn was taken.
UPDATE page_channels SET
  list_ms = CASE WHEN $2 = 'list' THEN $3 ELSE list_ms END,
  question_ms = CASE WHEN $2 = 'question' THEN $3 ELSE question_ms END,
  answer_ms = CASE WHEN $2 = 'answer' THEN $3 ELSE answer_ms END
WHERE notify_id = $1 AND stopped = 0 AND until_ms > $3
  AND COALESCE(CASE WHEN $2 = 'list' THEN list_ms WHEN $2 = 'question' THEN question_ms ELSE answer_ms END,
               $3 - $4) <= $3 - $4
RETURNING address
