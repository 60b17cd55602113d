# CMake generated Testfile for 
# Source directory: /work/main/fuzz
# Build directory: /work/main/fuzz
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[fuzz.ksu_frame.replay]=] "/work/main/fuzz/ksu_frame_replay" "/work/main/fuzz/corpus/ksu_frame")
set_tests_properties([=[fuzz.ksu_frame.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.ks3_envelope.replay]=] "/work/main/fuzz/ks3_envelope_replay" "/work/main/fuzz/corpus/ks3_envelope")
set_tests_properties([=[fuzz.ks3_envelope.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.kxml_text.replay]=] "/work/main/fuzz/kxml_text_replay" "/work/main/fuzz/corpus/kxml_text")
set_tests_properties([=[fuzz.kxml_text.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.ksys_request.replay]=] "/work/main/fuzz/ksys_request_replay" "/work/main/fuzz/corpus/ksys_request")
set_tests_properties([=[fuzz.ksys_request.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.kjob_pbs.replay]=] "/work/main/fuzz/kjob_pbs_replay" "/work/main/fuzz/corpus/kjob_pbs")
set_tests_properties([=[fuzz.kjob_pbs.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.kwiki_reply.replay]=] "/work/main/fuzz/kwiki_reply_replay" "/work/main/fuzz/corpus/kwiki_reply")
set_tests_properties([=[fuzz.kwiki_reply.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.kjob_xml.replay]=] "/work/main/fuzz/kjob_xml_replay" "/work/main/fuzz/corpus/kjob_xml")
set_tests_properties([=[fuzz.kjob_xml.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.kcfg_line.replay]=] "/work/main/fuzz/kcfg_line_replay" "/work/main/fuzz/corpus/kcfg_line")
set_tests_properties([=[fuzz.kcfg_line.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.krsv_xml.replay]=] "/work/main/fuzz/krsv_xml_replay" "/work/main/fuzz/corpus/krsv_xml")
set_tests_properties([=[fuzz.krsv_xml.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.kstat_text.replay]=] "/work/main/fuzz/kstat_text_replay" "/work/main/fuzz/corpus/kstat_text")
set_tests_properties([=[fuzz.kstat_text.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.kwiki_avp.replay]=] "/work/main/fuzz/kwiki_avp_replay" "/work/main/fuzz/corpus/kwiki_avp")
set_tests_properties([=[fuzz.kwiki_avp.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.kc_submit_args.replay]=] "/work/main/fuzz/kc_submit_args_replay" "/work/main/fuzz/corpus/kc_submit_args")
set_tests_properties([=[fuzz.kc_submit_args.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz.kjob_pbs_tasklist.replay]=] "/work/main/fuzz/kjob_pbs_tasklist_replay" "/work/main/fuzz/corpus/kjob_pbs_tasklist")
set_tests_properties([=[fuzz.kjob_pbs_tasklist.replay]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;46;add_test;/work/main/fuzz/CMakeLists.txt;0;")
