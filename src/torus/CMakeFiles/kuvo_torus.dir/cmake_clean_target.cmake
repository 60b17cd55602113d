file(REMOVE_RECURSE
  "libkuvo_torus.a"
)
