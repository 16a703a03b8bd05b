# The frame link layer: wire format, retries and reassembly on a virtual clock, and its locking
# with real threads.
vex_add_gtest(frame_link_test SOURCES FrameLinkTest.cpp FrameLinkReceiveTest.cpp LIBS vexserial
              LABELS unit)
vex_add_gtest(frame_link_threaded_test SOURCES FrameLinkThreadedTest.cpp
              LIBS vexserial LABELS threaded)
# The sending side against a model of its steps: seeded random cases on a virtual clock.
vex_add_gtest(frame_link_model_test SOURCES FrameLinkModelTest.cpp LIBS vexserial LABELS threaded)
