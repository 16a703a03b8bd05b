# The Telnet layer of network serial ports.
vex_add_gtest(telnet_codec_test SOURCES TelnetCodecTest.cpp LIBS vexserial LABELS unit)
