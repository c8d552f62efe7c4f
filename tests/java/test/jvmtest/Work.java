package jvmtest;

import static org.junit.Assert.assertEquals;

import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.Comparator;
import java.util.stream.Stream;

/**
 * What a test sets up outside the VM: its work folder, the platform's settings (the file that
 * QXLIB_INI names), the registry file (QX_WIN32_REGISTRY, read anew at every key open), and
 * databases built with qxdb. ctest passes the paths as system properties and the two variables.
 */
final class Work {
    private Work() {}

    static final Path DIR = Paths.get(property("jvmtest.work"));
    /** The folder that holds libqxlib.so. */
    static final String PLATFORM = property("jvmtest.platform");
    /** libjvmbridge.so as the build made it. */
    static final String BRIDGE = property("jvmtest.bridge");
    static final String QXDB = property("jvmtest.qxdb");

    static String property(String name) {
        String value = System.getProperty(name);
        if (value == null || value.isEmpty()) {
            throw new IllegalStateException("system property " + name + " is not set");
        }
        return value;
    }

    static Path fileOf(String variable) {
        String value = System.getenv(variable);
        if (value == null || value.isEmpty()) {
            throw new IllegalStateException("environment variable " + variable + " is not set");
        }
        return Paths.get(value);
    }

    /**
     * An empty work folder, the platform settings (the work folder as data folder, plus the
     * lines given) and the platform's registry.
     */
    static void reset(String... settings) throws IOException {
        deleteTree(DIR);
        Files.createDirectories(DIR);
        StringBuilder ini = new StringBuilder("[Quillex]\nDirectory=" + DIR + "\n"
                                              + "QxDefaultUser=CN=Tester/O=Test\n");
        for (String line : settings) {
            ini.append(line).append('\n');
        }
        write(fileOf("QXLIB_INI"), ini.toString());
        platformRegistry();
    }

    /** A registry that names the platform's folder under the first key the bridge tries. */
    static void platformRegistry() throws IOException {
        registry(key("HLM", "SOFTWARE\\Varnholt\\Quillex\\6.0", "Path", PLATFORM));
    }

    /** One registry value: root "HLM" (local machine) or "HCU" (current user). */
    static String key(String root, String subkey, String name, String data) {
        return "[" + (root.equals("HLM") ? "HKLM" : "HKCU") + "\\" + subkey + "]\n"
            + name + "=" + data + "\n";
    }

    /** Replaces the whole registry. */
    static void registry(String... keys) throws IOException {
        write(fileOf("QX_WIN32_REGISTRY"), String.join("", keys));
    }

    /** A database that qxdb builds from the description, in the work folder. */
    static Path database(String name, String description) throws IOException, InterruptedException {
        return database(name, description, StandardCharsets.UTF_8);
    }

    /**
     * The same, with the description's text in the given character set: qxdb stores the bytes
     * of a value as they are, so this is the code page the database's texts are in.
     */
    static Path database(String name, String description, Charset charset)
        throws IOException, InterruptedException {
        Path text = DIR.resolve(name + ".txt");
        Files.write(text, description.getBytes(charset));
        Path db = DIR.resolve(name);
        Process qxdb = new ProcessBuilder(QXDB, "create", db.toString(), text.toString())
                           .redirectErrorStream(true)
                           .start();
        String output = new String(qxdb.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals("qxdb create " + db + ": " + output, 0, qxdb.waitFor());
        return db;
    }

    /** A new folder in the work folder. */
    static Path folder(String name) throws IOException {
        return Files.createDirectories(DIR.resolve(name));
    }

    /** Written beside its place and renamed into it, so that a reader never sees half. */
    static void write(Path file, String text) throws IOException {
        Path partial = file.resolveSibling(file.getFileName() + ".partial");
        Files.writeString(partial, text, StandardCharsets.UTF_8);
        Files.move(partial, file, StandardCopyOption.REPLACE_EXISTING,
                   StandardCopyOption.ATOMIC_MOVE);
    }

    static void deleteTree(Path dir) throws IOException {
        if (!Files.exists(dir)) {
            return;
        }
        try (Stream<Path> paths = Files.walk(dir)) {
            for (Path p : (Iterable<Path>) paths.sorted(Comparator.reverseOrder())::iterator) {
                Files.delete(p);
            }
        }
    }
}
