if(NOT TARGET vextestsupport)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
endif()
vex_add_gtest(phone_link_test
  SOURCES PhoneLinkTest.cpp
  LIBS vexserial vextestsupport
  LABELS pty slow threaded)
