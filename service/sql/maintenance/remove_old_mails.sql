-- Every e-mail of each organizer's draw whose last e-mail was recorded before $1.
DELETE FROM mails WHERE (organizer, draw_id) IN (SELECT organizer, draw_id FROM mails
  GROUP BY organizer, draw_id HAVING max(created_ms) < $1)
