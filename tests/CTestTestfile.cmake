# CMake generated Testfile for 
# Source directory: /work/main/tests
# Build directory: /work/main/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("kuvo/core")
subdirs("xml")
subdirs("kuvo/db")
subdirs("kuvo/sched")
subdirs("kuvo/config")
subdirs("kuvo/node")
subdirs("kcom")
subdirs("kuvo/sys")
subdirs("kuvo/cred")
subdirs("kuvo/job")
subdirs("kuvo/stat")
subdirs("kuvo/req")
subdirs("kuvo/rsv")
subdirs("kuvo/rm")
subdirs("kuvo/client")
subdirs("server")
subdirs("torus")
