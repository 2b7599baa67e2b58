package androidhost;

import java.util.ArrayList;
import java.util.List;

/**
 * Records every Android log line written in the process (by any native library or thread) while
 * open, in call order. Captures nest: each sees the lines of its own lifetime.
 */
public final class LogCapture implements AutoCloseable {
    static {
        System.loadLibrary("androidhost");
    }

    /** One recorded line; text is exactly as handed to the log, trailing newline included. */
    public static final class Line {
        public final int priority;
        public final String tag;
        public final String text;

        Line(int priority, String tag, String text) {
            this.priority = priority;
            this.tag = tag;
            this.text = text;
        }

        @Override
        public String toString() {
            return priority + " " + tag + ": " + text;
        }
    }

    private long handle;  // guarded by this

    public LogCapture() {
        handle = nativeStart();
    }

    public synchronized List<Line> lines() {
        List<Line> out = new ArrayList<>();
        if (handle == 0) {
            return out;
        }
        String[] flat = nativeLines(handle);
        for (int i = 0; flat != null && i + 2 < flat.length; i += 3) {
            out.add(new Line(Integer.parseInt(flat[i]), flat[i + 1], flat[i + 2]));
        }
        return out;
    }

    /** Number of lines whose text contains needle (and whose tag equals tag, unless tag is null). */
    public synchronized int count(String needle, String tag) {
        return handle == 0 ? 0 : nativeCount(handle, needle, tag);
    }

    public int count(String needle) {
        return count(needle, null);
    }

    public boolean contains(String needle, String tag) {
        return count(needle, tag) > 0;
    }

    public synchronized void clear() {
        if (handle != 0) {
            nativeClear(handle);
        }
    }

    @Override
    public synchronized void close() {
        if (handle != 0) {
            nativeStop(handle);
            handle = 0;
        }
    }

    /** Turns the stderr copy of log lines off or on for the whole process. */
    public static void setEcho(boolean on) {
        nativeSetEcho(on);
    }

    private static native long nativeStart();
    private static native void nativeStop(long handle);
    private static native String[] nativeLines(long handle);
    private static native int nativeCount(long handle, String needle, String tag);
    private static native void nativeClear(long handle);
    private static native void nativeSetEcho(boolean on);
}
