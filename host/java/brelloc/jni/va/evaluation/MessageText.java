package brelloc.jni.va.evaluation;

/** One message of an evaluation: type 0 warning or information, 1 error. */
public class MessageText {
    private int type;
    private String message;

    public MessageText() {}

    public void setType(int type) { this.type = type; }
    public void setMessage(String message) { this.message = message; }

    public int getType() { return type; }
    public String getMessage() { return message; }

    @Override
    public String toString() {
        return (type == 1 ? "error: " : "note: ") + message;
    }
}
