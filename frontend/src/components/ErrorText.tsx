// An error beside the control it belongs to; announced to screen readers as it appears.
export function ErrorText({ id, text }: { id?: string; text: string }) {
  return <p id={id} class="error" role="alert">{text}</p>;
}
