package com.norvik.cloud.hdrkit;

import static org.junit.jupiter.api.Assertions.assertEquals;

import androidhost.LogCapture;
import org.junit.jupiter.api.Test;

/** Loading the library runs JNI_OnLoad once (the only test of its JVM, so the load happens here). */
class LoadTest {
    @Test
    void onLoadLogsSuccess() throws Exception {
        try (LogCapture log = new LogCapture()) {
            Class.forName("com.norvik.cloud.hdrkit.HDRKit", true, LoadTest.class.getClassLoader());
            assertEquals(1, log.count("] JavaVM GetEnv Success\n", "GRF"));
            assertEquals(0, log.count("JavaVM GetEnv Fail", "GRF"));
        }
    }
}
