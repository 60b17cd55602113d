file(REMOVE_RECURSE
  "libkuvo_db.a"
)
