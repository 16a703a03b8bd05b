vex_add_gtest(phone_link_test
  SOURCES PhoneLinkTest.cpp
  LIBS vexserial vextestsupport
  LABELS pty slow threaded)
vex_add_gtest(link_input_test
  SOURCES LinkInputTest.cpp
  LIBS vexserial
  LABELS unit)
