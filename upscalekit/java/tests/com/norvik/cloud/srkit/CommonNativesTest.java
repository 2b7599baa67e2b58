package com.norvik.cloud.srkit;

import androidhost.testsupport.BridgeCases;
import androidhost.testsupport.LifecycleCases;

import java.util.List;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** The table of natives every bridge has, against SRKit. */
class CommonNativesTest {
    static List<LifecycleCases.Case> cases() {
        return BridgeCases.all(new SrDriver());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void commonNative(LifecycleCases.Case c) throws Exception {
        c.run();
    }
}
