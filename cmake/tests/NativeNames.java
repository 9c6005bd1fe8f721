import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Prints, one a line, the symbol names under which the JVM looks up the
 * native methods of the classes named on the command line: the short name
 * Java_<class>_<method>, or the long name with the mangled argument
 * signature for a native method that is overloaded among its class's
 * natives. The classes are loaded without being initialised, so that no
 * static initialiser loads a library.
 */
public final class NativeNames {
    private NativeNames() {}

    public static void main(String[] args) throws ClassNotFoundException {
        ClassLoader loader = NativeNames.class.getClassLoader();
        for (String name : args) {
            Class<?> type = Class.forName(name, false, loader);
            List<Method> natives = new ArrayList<>();
            Map<String, Integer> count = new HashMap<>();
            for (Method m : type.getDeclaredMethods()) {
                if (Modifier.isNative(m.getModifiers())) {
                    natives.add(m);
                    count.merge(m.getName(), 1, Integer::sum);
                }
            }
            String prefix = "Java_" + mangle(type.getName().replace('.', '/')) + "_";
            for (Method m : natives) {
                String symbol = prefix + mangle(m.getName());
                if (count.get(m.getName()) > 1) symbol += "__" + mangle(arguments(m));
                System.out.println(symbol);
            }
        }
    }

    /** The argument part of the method's descriptor, without the parentheses. */
    private static String arguments(Method m) {
        StringBuilder out = new StringBuilder();
        for (Class<?> p : m.getParameterTypes()) out.append(descriptor(p));
        return out.toString();
    }

    private static String descriptor(Class<?> c) {
        if (c.isArray()) return c.getName().replace('.', '/');
        if (c == int.class) return "I";
        if (c == long.class) return "J";
        if (c == boolean.class) return "Z";
        if (c == byte.class) return "B";
        if (c == char.class) return "C";
        if (c == short.class) return "S";
        if (c == float.class) return "F";
        if (c == double.class) return "D";
        if (c == void.class) return "V";
        return "L" + c.getName().replace('.', '/') + ";";
    }

    /** JNI's escaping: '/' separates, '_' ';' '[' and non-ASCII are escaped. */
    private static String mangle(String text) {
        StringBuilder out = new StringBuilder();
        for (char ch : text.toCharArray()) {
            if (ch == '/') out.append('_');
            else if (ch == '_') out.append("_1");
            else if (ch == ';') out.append("_2");
            else if (ch == '[') out.append("_3");
            else if (ch < 128 && Character.isLetterOrDigit(ch)) out.append(ch);
            else out.append(String.format("_0%04x", (int) ch));
        }
        return out.toString();
    }
}
