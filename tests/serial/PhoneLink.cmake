vex_add_gtest(phone_link_test
  SOURCES PhoneLinkTest.cpp
  LIBS vexserial vextestsupport
  LABELS pty slow threaded)
