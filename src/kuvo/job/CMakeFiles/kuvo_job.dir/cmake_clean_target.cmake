file(REMOVE_RECURSE
  "libkuvo_job.a"
)
