# CMake generated Testfile for 
# Source directory: /work/main
# Build directory: /work/main
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("src/kuvo/core")
subdirs("xml")
subdirs("src/kuvo/db")
subdirs("src/kuvo/sched")
subdirs("src/kuvo/config")
subdirs("src/kuvo/node")
subdirs("src/kcom")
subdirs("src/torus")
subdirs("src/kuvo/sys")
subdirs("src/kuvo/cred")
subdirs("src/kuvo/job")
subdirs("src/kuvo/stat")
subdirs("src/kuvo/req")
subdirs("src/kuvo/rsv")
subdirs("src/kuvo/rm")
subdirs("src/kuvo/client")
subdirs("src/server")
subdirs("tests")
subdirs("bench")
subdirs("fuzz")
