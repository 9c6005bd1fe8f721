package oskeltcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.util.List;
import java.util.Map;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** authenticateUser in JVMs under pam_wrapper, with the test's PAM services. */
class WinUtilAccountTest {
    @ParameterizedTest
    @CsvSource(delimiter = '|', quoteCharacter = '"', value = {
        "oskelt_test    | alice       | right-horse-battery | 0",
        "oskelt_test    | alice       | wrong-horse         | -2",
        "oskelt_test    | alice       | right-horse-battery\u0000tail | -2",
        "oskelt_test    | alice       | \"\"                  | -2",
        "oskelt_test    | alice       | <null>              | -2",
        "oskelt_test    | <null>      | right-horse-battery | -2",
        "oskelt_test    | nobody-here | right-horse-battery | -2",
        "oskelt_expired | bob         | b0b's pass w\u00F6rd  | -3",
    })
    void checksThePasswordByPam(String service, String user, String password, int result) throws Exception {
        String[] outputs = ChildJvm.runWithErrors(AccountProbe.class,
                Map.of("LD_PRELOAD", ChildJvm.env("OSKELT_TEST_PAM_PRELOAD"), "PAM_WRAPPER", "1",
                        "PAM_WRAPPER_SERVICE_DIR", ChildJvm.env("OSKELT_TEST_PAM_SERVICES"),
                        "OSKELT_PAM_SERVICE", service),
                List.of(), ChildJvm.hex(user), ChildJvm.hex(password == null ? "" : password));
        assertEquals("result=" + result + "\n", outputs[0]);
        if (password != null && !password.isEmpty() && !password.equals("<null>")) {
            assertFalse(outputs[1].contains(password), "the password in the output");
        }
    }
}
